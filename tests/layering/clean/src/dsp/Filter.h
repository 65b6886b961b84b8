// fixture
#pragma once
#include <params/Knob.h>
#include "core/Globals.h"
