#pragma once

// Resource and control identifiers of the send progress dialog. Plain macros, because the
// resource compiler reads this file as well as the C++ compiler.

#define IDI_SEND 128          // program icon, 32 x 32 and 16 x 16
#define IDB_SEND_BANNER 129   // picture in the dialog's top band
#define IDD_SEND_PROGRESS 102 // the dialog template

#define IDC_SEND_PROGRESS_BAR 1001
#define IDC_SEND_LOG_LIST 1003
#define IDC_SEND_LIST_NAME 1004
#define IDC_SEND_SUBJECT 1005
#define IDC_SEND_STATUS 1006
#define IDC_SEND_LIST_LABEL 1007
#define IDC_SEND_SUBJECT_LABEL 1008
#define IDC_SEND_COUNTER 1009
#define IDC_SEND_PROGRESS_LABEL 1011
#define IDC_SEND_ABORT 3 // the system's IDABORT, so Alt+A and the button share one command
