// The plug-in's export set under both compilers' names: the class
// CVelAddText (constructors, assignment, table of virtual operations,
// Instance, DeInstance, the instance pointer) and CTextObject's copy
// constructor, copy assignment and table.
#pragma once

struct ExportName {
    const char* name;
    bool data;  // a variable or a table, not a function
};

extern const ExportName kGccExportNames[];
extern const int kGccExportCount;
extern const ExportName kMsvcExportNames[];
extern const int kMsvcExportCount;
