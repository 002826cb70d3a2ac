// The stress run: preparation, the write loop, the workers and the cleanup.
#pragma once

void RunTest();
