/*
 * Constant program name and example folder paths, given external linkage for other files.
 */
#include "platform/system.h"

namespace plat {
extern const char* const kProgramName = "kelvarin";
extern const char* const kExampleFolders[3] = {"/mnt/nvme/trim_test", "/mnt/nvme/stress", "/mnt/nvme/test"};
}  // namespace plat
