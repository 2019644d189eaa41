// The page door's three list files and the match of a caller against them,
// on garbage. Four pieces: the first three bytes are the lengths of
// password.txt, gooduser.txt and the caller's name; baduser.txt is the rest.
// Every buffer stays terminated inside its size, and a match is always a
// whole line of the list.
#include "app/page.h"
#include "fuzz/sim_pc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_sim_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t lengths[3] = {data[0], data[1], size_t(data[2] % DOOR_TEXT)};
    data += 3;
    size -= 3;
    const uint8_t* piece[4];
    for (int i = 0; i < 3; ++i) {
        if (lengths[i] > size) lengths[i] = size;
        piece[i] = data;
        data += lengths[i];
        size -= lengths[i];
    }
    piece[3] = data;
    fuzz_sim_start();
    fuzz_file("C:\\password.txt", piece[0], lengths[0]);
    fuzz_file("C:\\gooduser.txt", piece[1], lengths[1]);
    fuzz_file("C:\\baduser.txt", piece[3], size);
    memcpy(DoorSession.user_name, piece[2], lengths[2]);
    DoorSession.user_name[lengths[2]] = '\0';

    page_read_list("C:\\password.txt", PageState.password, sizeof PageState.password);
    page_read_list("C:\\gooduser.txt", PageState.good_users, sizeof PageState.good_users);
    page_read_list("C:\\baduser.txt", PageState.bad_users, sizeof PageState.bad_users);
    if (strnlen(PageState.password, sizeof PageState.password) >= sizeof PageState.password ||
        strnlen(PageState.good_users, sizeof PageState.good_users) >= sizeof PageState.good_users ||
        strnlen(PageState.bad_users, sizeof PageState.bad_users) >= sizeof PageState.bad_users)
        abort();
    const char* name = DoorSession.user_name;
    for (const char* list : {PageState.good_users, PageState.bad_users}) {
        if (!page_list_has(list, name)) continue;
        // Only a nonempty name that a line holds whole, blanks around it.
        const char* at = strstr(list, name);
        if (!name[0] || !at) abort();
    }
    return 0;
}
