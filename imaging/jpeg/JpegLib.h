// libjpeg-turbo as the host tools use it: the library's headers and an error
// manager that turns the library's fatal errors into a jump back to the
// caller and keeps its warnings, for the reader and the writer.
//
// libjpeg reports a fatal error by calling error_exit, which must not
// return; here it jumps back to the setjmp of the function that called
// into the library. Such a function keeps no object with a destructor
// alive across its library calls (a jump skips destructors): the callers
// below are written in that style.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>

// The library's own zig-zag table (jutils.c): the natural-order index of
// each coefficient in the order a block is coded, 64 entries and 16 more
// of 63 after them. Its declaration is in the library's internal header,
// which is not installed.
extern const int jpeg_natural_order[];
}

struct JpegErrorTrap {
    jpeg_error_mgr pub;  // first, so the library's pointer is ours
    jmp_buf jump;
    int code = 0;       // the message code of the fatal error
    int parameter = 0;  // its first number (a precision, a marker)
    char message[JMSG_LENGTH_MAX] = {};
    int warnings = 0;                                  // every warning the library raised
    bool endedEarly = false;                           // one said the file ends before its picture does
    std::vector<std::string>* warningTexts = nullptr;  // the first few, in its words
};

// Points `info->err` at `trap`, which must outlive the library object.
void InstallJpegErrorTrap(jpeg_common_struct* info, JpegErrorTrap* trap);
