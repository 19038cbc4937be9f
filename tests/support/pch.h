// The precompiled header of every test executable: GoogleTest, the standard headers most
// tests use and the first tier's runtime for tests (support/runtime.h, with the port layer,
// logger, report and tick headers nearly every test reaches). Parsing these took a third of
// each test file's compile time; compiled once, every test file starts from them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/runtime.h"
