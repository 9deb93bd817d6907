// The header compiles on its own.
#include "gtk/glib_ptr.h"
