#include "test_main.h"
#include "test_support.h"
