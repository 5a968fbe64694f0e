// Exit codes that several components share, each declared once here. Kept in
// the core so that every subsystem can name them without depending on the
// application. A code that only one component throws is named in that
// component; the README's table of exit codes lists them all.
#pragma once

namespace tavro {

// No memory for a matrix, a table or a statistics table.
inline constexpr int kErrNoMemory = 1;
// A zone code outside 0..32767, or a region code outside 1..32767.
inline constexpr int kErrZoneCode = 3;
// A zone grid with too many zones, or too many regression regions.
inline constexpr int kErrTooManyZones = 4;
// Every cell of a zone grid is nodata, or its "RelCellArea" weights sum to 0.
inline constexpr int kErrEmptyZoneGrid = 7;
// A file (the control file or its compiled copy) could not be closed.
inline constexpr int kErrFileNotClosed = 11;
// The grid store has no free record below 1000 (or no grid "albedo").
inline constexpr int kErrGridStoreFull = 12;
// A control-file section or value is missing or wrong.
inline constexpr int kErrControlFile = 17;
// Writing a grid, stack or output file failed.
inline constexpr int kErrWriteFailed = 18;
// A grid or stack file could not be opened.
inline constexpr int kErrGridOpen = 21;
// A grid or stack file has an unknown format or an unreadable header or value.
inline constexpr int kErrGridFormat = 22;
// A grid or stack file could not be closed after reading.
inline constexpr int kErrGridClose = 23;
// A grid or stack file does not match the model grid (ncols, nrows, corners,
// cell size, nodata).
inline constexpr int kErrGridMismatch = 24;
// An output file could not be created (or the coupling's semaphore file).
inline constexpr int kErrFileNotCreated = 26;
// An output file could not be closed after writing.
inline constexpr int kErrOutputNotClosed = 27;
// A file (the control file or its compiled copy) could not be opened.
inline constexpr int kErrFileNotOpened = 28;
// A block entry of a table section ("[irrigation_table]", "[landuse_table]",
// "[soil_table]") is unreadable.
inline constexpr int kErrTableEntry = 29;
// A one-line entry of "[soil_table]" is unreadable, or the table as a whole.
inline constexpr int kErrSoilTable = 30;
// A catchment cell holds a land-use or irrigation code not in its table.
inline constexpr int kErrCodeNotInTable = 31;
// A grid that a module requires is not in the grid store.
inline constexpr int kErrGridMissing = 33;
// The section of a module in the storage content file does not fit the run.
inline constexpr int kErrStorageContent = 71;
// A glacier or permafrost method that does not exist.
inline constexpr int kErrGlacierMethod = 80;
// An unexpected exception (not an error code) ended the program, or a fault
// of the program's own wiring that no control file can cause.
inline constexpr int kErrUncaughtException = 103;

// Runs work and puts the error code it throws into error (any other
// exception: 103); error is left as it was when work returns. For the
// set-up stages that report through an error argument instead of throwing.
template <typename Work>
void CatchErrorCode(int& error, Work&& work) {
  try {
    work();
  } catch (int code) {
    error = code;
  } catch (...) {
    error = kErrUncaughtException;
  }
}

}  // namespace tavro
