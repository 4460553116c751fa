// vornz's name for the file-safety layer, which it shares with Vorn.
#pragma once

#include "platform/file_safety.h"
