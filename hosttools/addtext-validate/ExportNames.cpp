#include "hosttools/addtext-validate/ExportNames.h"

// As a MinGW host links them (Itanium mangling; complete and base object
// constructors both).
const ExportName kGccExportNames[] = {
    {"_ZN11CVelAddTextC1Ev", false},
    {"_ZN11CVelAddTextC2Ev", false},
    {"_ZN11CVelAddTextC1ERKS_", false},
    {"_ZN11CVelAddTextC2ERKS_", false},
    {"_ZN11CVelAddTextaSERKS_", false},
    {"_ZTV11CVelAddText", true},
    {"_ZN11CVelAddText8InstanceEv", false},
    {"_ZN11CVelAddText10DeInstanceEv", false},
    {"_ZN11CVelAddText10m_instanceE", true},
    {"_ZN11CTextObjectC1ERKS_", false},
    {"_ZN11CTextObjectC2ERKS_", false},
    {"_ZN11CTextObjectaSERKS_", false},
    {"_ZTV11CTextObject", true},
};
const int kGccExportCount = sizeof(kGccExportNames) / sizeof(kGccExportNames[0]);

// As a host built with the 32-bit Microsoft compiler imports them.
// clang-format off
const ExportName kMsvcExportNames[] = {
    {"??0CVelAddText@@IAE@XZ", false},
    {"??0CVelAddText@@QAE@ABV0@@Z", false},
    {"??4CVelAddText@@QAEAAV0@ABV0@@Z", false},
    {"??_7CVelAddText@@6B@", true},
    {"?Instance@CVelAddText@@SAPAV1@XZ", false},
    {"?DeInstance@CVelAddText@@SAXXZ", false},
    {"?m_instance@CVelAddText@@0PAV1@A", true},
    {"??0CTextObject@@QAE@ABV0@@Z", false},
    {"??4CTextObject@@QAEAAV0@ABV0@@Z", false},
    {"??_7CTextObject@@6B@", true},
};
// clang-format on
const int kMsvcExportCount = sizeof(kMsvcExportNames) / sizeof(kMsvcExportNames[0]);
