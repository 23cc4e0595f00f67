// payload/ may include ui/ and install/.
#include "install/x.h"
#include "ui/y.h"
