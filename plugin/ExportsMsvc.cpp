// Entry points for hosts built with the 32-bit Microsoft compiler.
//
// Such a host imports the exported classes by Microsoft's decorated names
// and calling conventions (plugin/VelAddText.def maps the names). Static
// functions, the assignments and the data symbols are the same code under a
// second name. Constructors differ: a Microsoft caller expects a constructor
// to return `this` in EAX, which GCC's constructors do not promise, so the
// constructors are reached through the small thiscall wrappers below. The
// names of the tables of virtual operations point at their first slot (see
// the aliases next to the tables' definitions).
#include "platform/VelAddText.h"
#include "platform/kytext.h"

#if defined(__i386__) && defined(__GNUC__)

// GCC's base-object constructors, called by their linker names.
extern "C" void __attribute__((thiscall)) VatGccCVelAddTextCtor(void* self) __asm__("__ZN11CVelAddTextC2Ev");
extern "C" void __attribute__((thiscall))
VatGccCVelAddTextCopyCtor(void* self, const void* other) __asm__("__ZN11CVelAddTextC2ERKS_");
extern "C" void __attribute__((thiscall))
VatGccCTextObjectCopyCtor(void* self, const void* other) __asm__("__ZN11CTextObjectC2ERKS_");

extern "C" void* __attribute__((thiscall)) VatMsvcCVelAddTextCtor(void* self) {
    VatGccCVelAddTextCtor(self);
    return self;
}

extern "C" void* __attribute__((thiscall)) VatMsvcCVelAddTextCopyCtor(void* self, const void* other) {
    VatGccCVelAddTextCopyCtor(self, other);
    return self;
}

extern "C" void* __attribute__((thiscall)) VatMsvcCTextObjectCopyCtor(void* self, const void* other) {
    VatGccCTextObjectCopyCtor(self, other);
    return self;
}

#endif
