// The poller thread marker.
#pragma once

// Marks (or unmarks) the calling thread as the poller thread.
void mark_poller_thread(bool on);
