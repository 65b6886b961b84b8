// fixture
#pragma once
#include "core/Globals.h"
#include "../core/Globals.h"
