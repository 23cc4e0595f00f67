// Breaks the rule for core/ three times; its own folder and res/ are allowed.
#include "core/fine.h"
#include "res/resource.h"
#include "ui/a.h"
#  include <install/b.h>
#include "../payload/c.h"
