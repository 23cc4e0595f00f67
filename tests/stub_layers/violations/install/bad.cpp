#include "payload/fine.h"
#include "ui/d.h"
