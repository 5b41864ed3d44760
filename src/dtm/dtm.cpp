#include "dtm/dtm.h"
