#include "position/position.h"
