#include <gtest/gtest.h>

#include "query/plan.h"
