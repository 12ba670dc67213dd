// The text engine's class CTextObject as this library exports it: its copy
// operations and its table of virtual operations, whose slot 0 runs the
// engine's own destructor and frees the object when asked to. Nothing in the
// library copies text objects; the renderer's come from NewTextObject.
#include "platform/kytext.h"

CTextObject::CTextObject(const CTextObject&) {}

CTextObject& CTextObject::operator=(const CTextObject&) { return *this; }

void* CTextObject::DeletingDestructor(unsigned int flags) {
    this->~CTextObject();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

#if defined(__i386__) && defined(__GNUC__)
// The table's first slot under its own name (see ExportsMsvc.cpp); the table
// is emitted here, with the first virtual function defined above.
asm(".globl _VatMsvcVftableCTextObject\n"
    ".set _VatMsvcVftableCTextObject, __ZTV11CTextObject+8\n");
#endif
