#include "core/fine.h"
