// Resource identifiers of the host's resource library Res_Lorvane.dll and of
// the plug-in's own string table.
#pragma once

enum : int {
    kResCaption = 2001,         // caption of the panel and of the notice (string)
    kResNoticeTemplate = 5916,  // dialog template of the character-limit notice
    kResMaskTopCorners = 5914,  // corner mask: top-left corner, mirrored for top-right
    kResMaskAllCorners = 5915,  // corner mask used for all four corners
    kResOwnDefaultFace = 1001,  // the plug-in's own string table: default font face
};

// File names of the host's environment.
#define HOST_RES_LIBRARY_NAME L"Res_Lorvane.dll"
#define HOST_HELP_FILE_NAME L"Lorvane.chm"
#define HOST_SKIN_FOLDER_NAME L"UI"
