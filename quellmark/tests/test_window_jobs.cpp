#include "window_test_util.hpp"
