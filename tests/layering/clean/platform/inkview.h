// fixture
#pragma once
#include <stdint.h>
