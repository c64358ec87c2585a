#include "ScriptFacades/ScriptRunServices.h"
