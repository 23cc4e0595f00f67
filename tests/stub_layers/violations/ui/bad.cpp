#include "core/fine.h"
#include "install/e.h"
