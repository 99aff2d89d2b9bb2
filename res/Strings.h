#pragma once
// The program's resource identifiers and its string table.

#include "lib/StringTable.h"

// Dialog templates.
constexpr UINT IDD_ABOUTBOX = 135;
constexpr UINT IDD_MESSAGEBOX = 141;
constexpr UINT IDD_RAZODOZIRAZUV_DIALOG = 202;
// The program icon (every size of res/icons/).
constexpr UINT IDR_MAINFRAME = 141;
// The about box's pictures: title banner, picture, stripe.
constexpr UINT IDB_ABOUT_TITLE = 142;
constexpr UINT IDB_ABOUT_PICTURE = 144;
constexpr UINT IDB_ABOUT_STRIPE = 145;
// The link cursor of the about box's hyperlinks.
constexpr UINT IDC_LINK = 133;
// Strings.
constexpr UINT IDS_ABOUTBOX = 201;

inline constexpr SStringResource kProgramStrings[] = {
    {IDS_ABOUTBOX, "&About RAZODOZirazuv..."},
};
