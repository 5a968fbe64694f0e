// Exit codes that several layers share. Kept in the core so that every
// subsystem can name them without depending on the application.
#pragma once

namespace tavro {

// Exit code of a module or start-up step that is switched on but not part of
// this build ("not part of this build").
inline constexpr int kNotInThisBuild = 990;

}  // namespace tavro
