// Image objects (kind 0x726C6369). (Pixels come with the renderer's needs.)
#include "Object.h"

QelObject* NewImageObject() { return nullptr; }
