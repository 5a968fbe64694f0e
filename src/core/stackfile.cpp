// Stack files: ReadStack and WriteStack of modelobject.
//
// A stack holds levels 0..L of every cell of the model grid. Files carry a
// 12-value header whose twelfth value is L, then per cell (row 1 first,
// columns west to east) its L + 1 values: ASCII (one "%g" value per line,
// header measures exact; a restart's state in round-trip text) or binary
// single/double with -9999 as nodata (a restart's state always double). A file
// ends with its last value (white space may follow in ASCII).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/errcodes.h"
#include "core/gridfile.h"
#include "core/modelobj.h"
#include "core/outfail.h"
#include "core/sigguard.h"

namespace tavro {

namespace {

// Seeks to the end to learn the size, then goes back to where the stream stood, so a caller in
// mid-read loses nothing. If ftell fails the result is -1, which ReadStack takes as "size
// unknown".
long FileSize(std::FILE* file) {
  const long here = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return size;
}

}  // namespace

// Passes exact as false, so ASCII cell values are shortened; as_double matters for binary output
// only.
void modelobject::WriteStack(std::string_view file_name, stack data, long last_level,
                             bool write_ascii, bool as_double) {
  WriteStackFile(file_name, data, last_level, write_ascii, as_double, false);
}

// A state must read back as it was: binary output is forced to double and ASCII output to
// round-trip text, whichever of the two write_ascii_grids_ selects.
void modelobject::WriteStateStack(std::string_view file_name, stack data, long last_level) {
  WriteStackFile(file_name, data, last_level, write_ascii_grids_, true, true);
}

// Does the work of both writers. last_level is the highest level index, not a count. A null stack,
// or a null row in it, is written as nodata, so the file still has its full number of values.
// Failures leave as thrown error codes.
void modelobject::WriteStackFile(std::string_view file_name, stack data, long last_level,
                                 bool write_ascii, bool as_double, bool exact) {
  std::string name(file_name);
  PrefixDirectory(output_directory_, name);
  WriteOutputFile(name, [&] {
    sigint_guard guard(sigint_after::kCtrlCHandler);
    open_file file(OpenOutputFile(name, write_ascii ? "w" : "wb", diag_, "error opening " + name));
    if (!file) throw kErrFileNotCreated;
    // The header has to name the nodata value that the cells below really carry: the model's own
    // in ASCII, the fixed one in binary.
    const double file_nodata = write_ascii ? nodata_value_ : kBinaryNodata;
    last_header_ = binary_grid_header{static_cast<double>(ncols_),
                                      static_cast<double>(nrows_),
                                      xllcorner_,
                                      yllcorner_,
                                      cellsize_,
                                      file_nodata,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<double>(last_level)};
    double header[12];
    HeaderToValues(last_header_, header);
    // Levels count from 0, so last_level 2 gives 3 values per cell, and a row of 100 columns gives
    // 300.
    const std::size_t levels = static_cast<std::size_t>(last_level + 1);
    const std::size_t row_values = static_cast<std::size_t>(ncols_) * levels;

    if (write_ascii) {
      text_block_writer out(file.get());
      // Header values read back exactly (the stack reader compares the corners
      // and the cell size exactly); cell values keep six digits, or all a
      // state needs (exact).
      std::string text;
      for (int k = 0; k < 12; ++k)
        text += std::string(HeaderKey(true, k)) + "\t" + RoundTripText(header[k]) + "\n";
      // Nodata cells get the same full-length text as the header's nodata entry. Shortened to six
      // digits, a long nodata value would no longer equal the header's and would read back as
      // data.
      const std::string nodata_text = RoundTripText(nodata_value_);
      if (!out.Reserve(text.size())) ThrowWriteError(name, kErrWriteFailed);
      out.Put(text.data(), text.size());
      // Room for one value and its line feed. A double with 17 significant digits takes at most 24
      // characters, such as -1.2345678901234567e-308, so 32 is enough unless the nodata text is
      // longer.
      const std::size_t value_room = std::max<std::size_t>(32, nodata_text.size() + 2);
      for (int r = 1; r <= nrows_; ++r) {
        for (int c = 1; c <= ncols_; ++c) {
          const double* cell = data && data[r] ? data[r][c] : nullptr;
          for (std::size_t l = 0; l < levels; ++l) {
            if (!out.Reserve(value_room)) ThrowWriteError(name, kErrWriteFailed);
            const double value = cell ? cell[l] : nodata_value_;
            if (value == nodata_value_)
              out.Put(nodata_text.data(), nodata_text.size());
            else
              out.PutValue(value, exact);
            out.Put('\n');
          }
        }
      }
      // Values may still sit in the writer's buffer here, so a failed write can show up as late as
      // this call.
      if (!out.Flush()) ThrowWriteError(name, kErrWriteFailed);
    } else {
      // Only the buffer of the chosen width gets a size. It holds at least 12 values because the
      // header goes through it too: a grid of one column and 3 levels has rows of only 3.
      std::vector<double> doubles(as_double ? std::max<std::size_t>(row_values, 12) : 0);
      std::vector<float> floats(as_double ? 0 : std::max<std::size_t>(row_values, 12));
      // Converts into the buffer, so the caller's stack keeps its nodata values and byte order.
      // count must not exceed the buffer's size, that is the larger of row_values and 12.
      const auto write_values = [&](const double* values, std::size_t count) {
        std::size_t written;
        if (as_double) {
          for (std::size_t i = 0; i < count; ++i)
            doubles[i] = values[i] == nodata_value_ ? kBinaryNodata : values[i];
          SwapLittleEndian(doubles.data(), count);
          written = std::fwrite(doubles.data(), sizeof(double), count, file.get());
        } else {
          // The nodata test is made on the double, before narrowing: a nodata value that float
          // cannot hold exactly would no longer compare equal after the cast.
          for (std::size_t i = 0; i < count; ++i)
            floats[i] = static_cast<float>(values[i] == nodata_value_ ? kBinaryNodata : values[i]);
          SwapLittleEndian(floats.data(), count);
          written = std::fwrite(floats.data(), sizeof(float), count, file.get());
        }
        if (written != count) ThrowWriteError(name, kErrWriteFailed);
      };
      // The header's nodata is -9999 already; mapping the model's nodata
      // there is harmless.
      write_values(header, 12);
      // Stands in for rows the stack does not have; write_values turns its entries into the binary
      // nodata value like those of any other row.
      std::vector<double> missing(row_values, nodata_value_);
      for (int r = 1; r <= nrows_; ++r) {
        // Cells 1..ncols of a row lie one after the other behind cell 0.
        const double* row = data && data[r] ? data[r][1] : missing.data();
        write_values(row, row_values);
      }
    }
    if (std::ferror(file.get())) ThrowWriteError(name, kErrWriteFailed);
    // Closed by hand rather than left to the destructor, because the last buffered bytes may reach
    // the disk only now and a full disk must still be reported.
    if (!file.Close()) {
      if (diag_) *diag_ << "FATAL: error closing " << name << kEndEntry;
      throw kErrOutputNotClosed;
    }
  });
}

// Detects the format, reads and checks the header, compares the promised values with the file
// size, then reads the cells and makes sure nothing follows them. target is assigned only after
// all this has succeeded, so a throw leaves it as it was. Returns the highest level index, one
// less than the values per cell.
long modelobject::ReadStack(std::string_view file_name, stack& target, bool /*whole_grid*/) {
  sigint_guard guard(sigint_after::kDefaultAction);
  std::string name(file_name);
  PrefixDirectory(input_directory_, name);
  // Opened in binary mode for ASCII too, since the format is known only after the first bytes have
  // been looked at.
  open_file file(OpenInputFile(name, "rb"));
  if (!file) {
    if (diag_) *diag_ << "FATAL: error opening " << name << InputOpenFailure(name) << kEndEntry;
    throw kErrGridOpen;
  }
  if (store_) store_->NoteFileRead(file_name, name);
  if (diag_) *diag_ << "reading " << name << " for " << module_name_ << "..." << kEndEntry;
  // Does not return: the checks that call it may rely on their condition holding on the lines
  // below.
  const auto unreadable = [&](const std::string& detail) {
    if (diag_) *diag_ << "FATAL: error reading from " << name << detail << kEndEntry;
    throw kErrGridFormat;
  };

  unsigned char head[kDetectBytes];
  // A short read is no error yet, as a small ASCII stack may be shorter than the buffer; the
  // detection gets the number of bytes that are really there.
  const std::size_t head_bytes = std::fread(head, 1, sizeof head, file.get());
  const grid_file_format format = DetectStackFormat(head, head_bytes);
  if (format == grid_file_format::kTooShort)
    unreadable(": it holds " + std::to_string(head_bytes) +
               " bytes, fewer than a binary stack's header, and does not begin with \"stack\"");
  if (format == grid_file_format::kUnknown) {
    if (diag_)
      *diag_ << "FATAL: could not recognise file format (ascii, double or double) for stack "
             << name << GridKeyHint(head, head_bytes, true) << kEndEntry;
    throw kErrGridFormat;
  }
  const long file_size = FileSize(file.get());
  // Back to the first byte, because the detection consumed part of the header. rewind also clears
  // the end-of-file mark that a short file has left on the stream.
  std::rewind(file.get());

  file_header_read header;
  header.stack = true;
  // One scanner serves both the header and the ASCII cells, so the cell loop goes on exactly where
  // the header ended.
  ascii_number_scanner scanner(file.get());
  ReadFileHeader(file.get(), scanner, format, name, diag_, header);
  const std::size_t width = format == grid_file_format::kAsciiStack ? 0  // bytes per binary value
                            : format == grid_file_format::kSingle   ? sizeof(float)
                                                                    : sizeof(double);
  // A level count that is no count at all is a broken header, not a
  // request for an absurd allocation.
  const double numlevels = header.values[11];
  // Written as a negated range so that NaN, which fails every comparison, is refused as well. The
  // upper bound keeps the cast to long in range even where long has 32 bits.
  if (!(numlevels >= 0 && numlevels < 1e9))
    unreadable(": " + HeaderPlace(header, 11) + " " + RoundTripText(numlevels) +
               " is no level count (0 or more)");
  const long last_level = static_cast<long>(numlevels);
  last_header_ = CheckGridMeasures(name, header, format);

  const std::size_t levels = static_cast<std::size_t>(last_level) + 1;
  // Widened before multiplying: 50000 by 50000 cells is 2500000000, more than a 32-bit int holds.
  const std::size_t cells = static_cast<std::size_t>(ncols_) * static_cast<std::size_t>(nrows_);
  const std::size_t row_values = static_cast<std::size_t>(ncols_) * levels;
  // The data must fit the file: each binary value takes its width, each
  // ASCII value at least one character and a separator. A header promising
  // more is read without a stack behind it, so that the exact failing cell
  // is reported and nothing huge is allocated.
  const std::size_t size = file_size < 0 ? static_cast<std::size_t>(-1) / 4
                                          : static_cast<std::size_t>(file_size);
  // The binary header takes 48 bytes in single and 96 in double. An unknown file size was replaced
  // by a huge one above, so the test below then lets the stack be allocated.
  const std::size_t data_bytes = size - (width ? 12 * width : 0);
  // For 10 by 20 cells of 3 levels, 600 values need 2400 bytes in single. In ASCII they need at
  // least 1199, as the last value can do without a separator. The ASCII size still includes the
  // header, so this is only a lower bound and the scanner finds the real end.
  const bool fits = width ? levels * cells * width <= data_bytes
                          : levels * cells * 2 <= size + 1;
  // The stack stays the reader's until the whole file is read: every
  // refusal on the way frees it.
  owned_stack made(*this, fits ? AllocateMatrix3D(1, nrows_, 1, ncols_, last_level, nrows_) : nullptr,
                   1, nrows_);
  // Null when the file is too short for its header; the loops below then only look for the place
  // where the values run out.
  const stack data = made.get();

  if (width == 0) {
    double dummy = 0;
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        for (std::size_t l = 0; l < levels; ++l) {
          // Without a stack the numbers go into dummy, so the scan still advances and stops at the
          // true failing cell.
          double& value = data ? data[r][c][l] : dummy;
          const auto read = scanner.Next(value);
          if (read == ascii_number_scanner::scan_result::kNumber) continue;
          if (diag_) {
            *diag_ << "FATAL: error reading ascii stack " << name << " at row " << r
                   << ", column " << c << ", level " << static_cast<long>(l) << ": ";
            // The first argument is the number of values read before the failure. At row 2, column
            // 3, level 1 of a grid with 10 columns and 3 levels it is ((2 - 1) * 10 + 2) * 3 + 1 =
            // 37.
            if (read == ascii_number_scanner::scan_result::kEnd)
              *diag_ << FileEndsText(((static_cast<std::uint64_t>(r) - 1) * ncols_ + (c - 1)) *
                                             levels + l,
                                     static_cast<std::uint64_t>(nrows_),
                                     static_cast<std::uint64_t>(ncols_), levels);
            else if (r == 1 && c == 1 && l == 0)
              *diag_ << HeaderLineBeyondText(scanner, true);
            else
              *diag_ << "\"" << scanner.LastToken() << "\" (line " << scanner.Line()
                     << ") is no finite decimal number";
            *diag_ << kEndEntry;
          }
          throw kErrGridFormat;
        }
    // Values left over mean that the header's counts are too small for the file, so the cells just
    // read may have been assigned to the wrong places.
    if (const std::uint64_t extra = scanner.CountRemainingTokens(); extra > 0) {
      if (diag_)
        *diag_ << "FATAL: error reading ascii stack " << name << ": " << extra
               << (extra == 1 ? " value follows" : " values follow") << " its " << nrows_
               << " rows of " << ncols_ << " cells of " << static_cast<long>(levels) << " levels"
               << kEndEntry;
      throw kErrGridFormat;
    }
  } else {
    const bool single = width == sizeof(float);
    // Only single values need a buffer in between; doubles are read straight into the stack.
    std::vector<float> floats(single && data ? row_values : 0);
    for (int r = 1; r <= nrows_; ++r) {
      std::size_t got = 0;
      if (!data) {
        // Only the position of the first missing value is of interest.
        const std::size_t before = static_cast<std::size_t>(r - 1) * row_values;
        // With room for 250 values and 100 per row, row 3 has 200 before it and gets 50, so it is
        // reported as short. Since the file holds fewer values than promised, some row must come
        // up short and the loop ends in the throw below.
        const std::size_t available = data_bytes / width;
        got = available > before ? std::min(available - before, row_values) : 0;
      } else if (single) {
        got = std::fread(floats.data(), sizeof(float), row_values, file.get());
      } else {
        // One read fills the whole row, which relies on its cells lying one behind the other from
        // column 1 on.
        got = std::fread(data[r][1], sizeof(double), row_values, file.get());
      }
      // A row's values run level by level within each column, so got / levels counts the complete
      // cells: 50 values at 4 levels are 12 cells, and the file breaks off in column 13.
      if (got != row_values) {
        if (diag_)
          *diag_ << (single ? "FATAL: error reading float stack " : "FATAL: error reading double stack ")
                 << name << " at row " << r << ", column " << static_cast<long>(got / levels + 1)
                 << ": "
                 << FileEndsText(static_cast<std::uint64_t>(r - 1) * row_values + got,
                                 static_cast<std::uint64_t>(nrows_),
                                 static_cast<std::uint64_t>(ncols_), levels)
                 << kEndEntry;
        throw kErrGridFormat;
      }
      if (!data) continue;
      double* row = data[r][1];
      if (single) {
        // The byte order has to be put right before widening, as converting a float with swapped
        // bytes would give another number.
        SwapLittleEndian(floats.data(), row_values);
        for (std::size_t i = 0; i < row_values; ++i) row[i] = floats[i];
      } else {
        SwapLittleEndian(row, row_values);
      }
      // Index 50 at 4 levels is column 13, level 2: columns are reported from 1, levels from 0. A
      // result equal to row_values means that the whole row is finite.
      if (const std::size_t i = FirstNonFinite(row, row_values); i < row_values) {
        if (diag_)
          *diag_ << (single ? "FATAL: error reading float stack " : "FATAL: error reading double stack ")
                 << name << ": the value of row " << r << ", column "
                 << static_cast<long>(i / levels + 1) << ", level " << static_cast<long>(i % levels)
                 << " is no finite number (" << row[i] << ")" << kEndEntry;
        throw kErrGridFormat;
      }
      const double nodata = nodata_value_;
      // The reverse of the mapping in WriteStackFile. Comparing after widening works for single
      // files too, because float holds -9999 exactly.
      for (std::size_t i = 0; i < row_values; ++i)
        row[i] = row[i] == kBinaryNodata ? nodata : row[i];
    }
    // Bytes behind the cells mean the header does not describe the file.
    if (const std::uint64_t extra = CountRemainingBytes(file.get()); extra > 0) {
      if (diag_)
        *diag_ << (single ? "FATAL: error reading float stack "
                          : "FATAL: error reading double stack ")
               << name << ": " << extra
               << (extra == 1 ? " byte follows its " : " bytes follow its ") << nrows_
               << " rows of " << ncols_ << " cells of " << static_cast<long>(levels)
               << " levels (a " << 12 * width << "-byte header and " << width << " bytes per value)"
               << kEndEntry;
      throw kErrGridFormat;
    }
  }

  // Still ahead of the release, so a failed close frees the stack as well.
  if (!file.Close()) {
    if (diag_) *diag_ << "FATAL: error closing stack " << name << kEndEntry;
    throw kErrGridClose;
  }
  // From here on the caller owns the stack; nothing after this line can fail.
  target = made.release();
  return last_level;
}

}  // namespace tavro
