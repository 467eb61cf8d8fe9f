#include "common/base/programversion.h"

// Defined for this file alone (common/CMakeLists.txt), so a new version rebuilds one unit.
const char kProgramVersion[] = QV_PROGRAM_VERSION;
