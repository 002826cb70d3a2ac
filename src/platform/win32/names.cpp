#include "platform/system.h"

namespace plat {
extern const char* const kProgramName = "Kelvarin.exe";
extern const char* const kExampleFolders[3] = {"D:\\TRIM_Test", "E:\\Stress", "F:\\Test"};
}  // namespace plat
