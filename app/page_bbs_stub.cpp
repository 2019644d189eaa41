// INCOMPLETE: the BBS data files are not read yet.
#include "app/page.h"

void page_read_bbs_state() {}
void page_mark_door() {}
