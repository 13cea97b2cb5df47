// Identifiers of the GDI tests' resource script.
#define IDB_NUMBERED 201
#define IDI_APP 129
#define IDR_MAIN 119
#define IDR_ACCEL 116
#define IDM_CLOSE 0
#define IDM_EXIT 40002
#define IDM_SAVE (40050 + 1)
#define IDS_CLASS 2
#define IDS_QUOTE 7
