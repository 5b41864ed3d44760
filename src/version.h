#pragma once

// The library's version. The build reads it from here.
#define KPK_VERSION_MAJOR 2
#define KPK_VERSION_MINOR 0
#define KPK_VERSION_PATCH 0
#define KPK_VERSION "2.0.0"
