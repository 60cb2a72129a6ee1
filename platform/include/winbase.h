// Kernel objects, processes, files, time, strings and runtime helpers.
#pragma once

#include <windef.h>
