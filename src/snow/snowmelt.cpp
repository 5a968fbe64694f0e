// Snow melt schemes (see snowmelt.h).
#include "snow/snowmelt.h"

namespace tavro {

}  // namespace tavro
