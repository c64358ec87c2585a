// The interface ids of vkd3d's headers are defined here, once for the whole backend.
#define INITGUID
#include "DxHeaders.h"
