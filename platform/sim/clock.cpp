#include "platform/sim/clock.h"
