#include "imaging/jpeg/JpegLib.h"

namespace {

// At most this many warnings are kept word for word; all are counted.
const size_t kKeptWarnings = 4;

void ErrorExit(j_common_ptr info) {
    JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    trap->code = trap->pub.msg_code;
    trap->parameter = trap->pub.msg_parm.i[0];
    (*trap->pub.format_message)(info, trap->message);
    longjmp(trap->jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
    if (level >= 0) {
        return;  // trace messages
    }
    JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    ++trap->warnings;
    ++trap->pub.num_warnings;
    if (trap->pub.msg_code == JWRN_JPEG_EOF) {
        trap->endedEarly = true;
    }
    if (trap->warningTexts && trap->warningTexts->size() < kKeptWarnings) {
        char text[JMSG_LENGTH_MAX];
        (*trap->pub.format_message)(info, text);
        // No exception may leave through the library: a warning that does
        // not fit in memory is only counted.
        try {
            trap->warningTexts->push_back(text);
        } catch (...) {}
    }
}

void OutputMessage(j_common_ptr) {}

}  // namespace

void InstallJpegErrorTrap(jpeg_common_struct* info, JpegErrorTrap* trap) {
    info->err = jpeg_std_error(&trap->pub);
    trap->pub.error_exit = ErrorExit;
    trap->pub.emit_message = EmitMessage;
    trap->pub.output_message = OutputMessage;
}
