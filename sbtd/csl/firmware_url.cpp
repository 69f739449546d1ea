// The firmware URL objects and the download thread.  Every byte fetched is
// outside input: it is only written to the remote firmware file and parsed
// as a package, never run, and nothing from the URL names a local file.
#include "sbtd/csl/firmware_url.h"
#include "sbtd/csl/shims.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t TABLE_SYS_LOADER = 9;
// Loader rows name their source file by this id. take_package stores the same value as Index in
// row 0, and that match lets downloaded_file_in_use recognise a loader reading the download.
constexpr uint32_t DOWNLOADED_FILE_ID = 1;
constexpr char TFTP_SCHEME[] = "tftp";
constexpr mode_t REMOTE_FILE_MODE = 0600;

// Atomic because the status getters read it without taking ro_tree_lock themselves, while the
// download thread writes it.
std::atomic<int32_t> url_status{URL_STATUS_IDLE};
std::atomic<int> url_threads{0};
std::atomic<int> stall_seconds{30};
// Upper limit on the bytes accepted from one download, 64 << 20 = 67108864 by default.
std::atomic<uint32_t> max_bytes{64u << 20};

// Created by start_download and deleted by its thread, which outlives an abort. A commit may set
// aborted but must not free the object or close fd. received and write_failed belong to the
// transfer and are touched by the thread alone, so they need no atomics.
struct url_download {
    int fd = -1;                     // owned by the thread
    std::atomic<bool> aborted{false};
    std::string url;
    uint32_t received = 0;
    bool write_failed = false;
};

// The running download; changed under ro_tree_lock held for writing.
url_download *current = nullptr;

// 1 while a loader of some element is taking the downloaded file.
bool downloaded_file_in_use(void)
{
    table_cache *tc = get_table(TABLE_SYS_LOADER);
    if (!tc)
        return false;
    bool busy = false;
    for (int32_t i = 0; i < tc->count && !busy; i++) {
        SysLoaderRow row;
        // Copies the smaller of the two sizes, so a row shorter than the struct isn't read past
        // its end.
        memcpy(&row, tc->rows + static_cast<size_t>(i) * tc->entsize, sizeof row < tc->entsize ? sizeof row : tc->entsize);
        busy = row.FileId == DOWNLOADED_FILE_ID && row.Status == LOADER_TRANSFERRING;
    }
    put_table(tc);
    return busy;
}

// 0 for a URL whose scheme is exactly "tftp"; else -1 with its text.
int check_url(const char *url, sbuf *message)
{
    UriUriA uri;
    const char *error = nullptr;
    // uriparser releases its own partial result when parsing fails, so uriFreeUriMembersA is
    // needed only on the path below.
    if (uriParseSingleUriA(&uri, url, &error) != URI_SUCCESS) {
        sbprintf(message, "'%s' is not a valid URL\n", url);
        return -1;
    }
    int rc = 0;
    const char *first = uri.scheme.first;
    const char *after = uri.scheme.afterLast;
    if (!first || !after) {
        sbmlog(LOG_ERR, nullptr, "[%s] Unable to parse scheme!\n", url);
        // The length is compared first because the scheme isn't null-terminated. sizeof counts the
        // terminator, so the expected length is 5 - 1 = 4: "tftpx" fails on length and "TFTP" on
        // the case-sensitive comparison. A wrong scheme is reported in the log, not in message.
        rc = -1;
    } else if (static_cast<size_t>(after - first) != sizeof TFTP_SCHEME - 1 ||
               strncmp(first, TFTP_SCHEME, sizeof TFTP_SCHEME - 1) != 0) {
        sbmlog(LOG_ERR, nullptr, "[%s] Bad scheme '%.*s'. TFTP only!\n", url, static_cast<int>(after - first), first);
        rc = -1;
    }
    uriFreeUriMembersA(&uri);
    return rc;
}

size_t write_block(char *data, size_t size, size_t n, void *arg)
{
    auto *d = static_cast<url_download *>(arg);
    size_t bytes = size * n;
    // The whole block is refused if it would pass the limit. With the default limit and 67108352
    // bytes received, 512 remain: a 512-byte block is accepted and the next byte fails. Returning
    // 0 for a non-empty block makes libcurl stop the transfer.
    if (bytes > max_bytes.load() - d->received) {
        sbmlog(LOG_ERR, nullptr, "[%s] Download failed: %s\n", d->url.c_str(), "file too large");
        d->write_failed = true;
        return 0;
    }
    size_t done = 0;
    // write may take part of a block, so the loop continues from done until the block is stored.
    // An interrupted call is repeated; an error or a zero-byte write ends the download.
    while (done < bytes) {
        ssize_t w = write(d->fd, data + done, bytes - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            sbmlog(LOG_ERR, nullptr, "[%s] Download failed: %s\n", d->url.c_str(),
                   w < 0 ? strerror(errno) : "short write");
            d->write_failed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    d->received += static_cast<uint32_t>(bytes);
    return bytes;
}

// libcurl calls this during the transfer, and a non-zero result makes it give up. This is how
// setting aborted in a commit reaches a running thread.
int progress(void *arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<url_download *>(arg)->aborted.load() ? 1 : 0;
}

// Fetches the URL into the download's file: CURLE_OK, or the failure with
// its text in errbuf.
CURLcode fetch(url_download *d, char *errbuf)
{
    CURL *curl = curl_easy_init();
    if (!curl) {
        snprintf(errbuf, CURL_ERROR_SIZE, "%s", "no transfer handle");
        return CURLE_OUT_OF_MEMORY;
    }
    curl_easy_setopt(curl, CURLOPT_URL, d->url.c_str());
    // Limits libcurl itself to TFTP, in addition to the scheme test made in check_url.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, TFTP_SCHEME);
    // Keeps libcurl from using signals for timeouts, which would act on the whole process and not
    // just on this thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_block);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, d);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, d);
    // A server that stops sending ends the transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(stall_seconds.load()));
    // Together with the next option this ends a transfer that stays below one byte per second for
    // stall_seconds, so a silent server can't hold the thread for ever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_seconds.load()));
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A write that failed must not pass as a finished download, so the flag recorded by
    // write_block overrides a good result.
    if (rc == CURLE_OK && d->write_failed)
        rc = CURLE_WRITE_ERROR;
    return rc;
}

// Throws away the remote file and row 0.
void drop_download(const char *url)
{
    url_status = URL_STATUS_FAILED;
    unlink(remote_firmware_path());
    sys_mark_row_deleted(0);
    sbmlog(LOG_DEBUG, nullptr, "[%s] removing cached file.", url);
}

// The parse into row 0: 0, or -1 for no firmware package.
int take_package(const url_download *d)
{
    SysFirmware row;
    // Both a parse error and a parsed row of invalid type count as no package; the caller then
    // discards the file through drop_download.
    if (sys_firmware_parse(remote_firmware_path(), &row) != 0 || row.Type == FIRMWARE_TYPE_INVALID) {
        sbmlog(LOG_WARNING, nullptr, "[%s] is not a valid firmware file", d->url.c_str());
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "[%s] sys_firmware_parse ok", d->url.c_str());
    // The URL takes the place of the parsed file name, which is how the URL getter finds it once
    // the download is over. snprintf cuts it to the size of Filename.
    snprintf(row.Filename, sizeof row.Filename, "%s", d->url.c_str());
    row.Index = 1;
    FirmwareList *list = sys_firmware_get();
    if (!list)
        return -1;
    list->rows[0].row = row;
    sys_firmware_put(list);
    return 0;
}

void *download_thread(void *arg)
{
    auto *d = static_cast<url_download *>(arg);
    char errbuf[CURL_ERROR_SIZE] = "";
    // The transfer runs without the lock, so the tree stays usable during a long download. The
    // lock is taken afterwards, to publish the result.
    CURLcode rc = fetch(d, errbuf);
    close(d->fd);
    d->fd = -1;
    {
        ro_tree_write_locked lock;
        // Read under the lock that commits hold while aborting, so the answer can't change before
        // the result is published. An aborted thread leaves current alone, because it may already
        // point to a newer download.
        if (d->aborted.load()) {
            // A newer commit owns the status, the file and row 0 now.
            sbmlog(LOG_ERR, nullptr, "[%s] Download aborted.\n", d->url.c_str());
        } else {
            // Provisional: if the transfer or the parse failed, drop_download replaces it with
            // FAILED before the lock is released.
            url_status = URL_STATUS_COMPLETED;
            current = nullptr;
            bool ok = false;
            if (rc != CURLE_OK) {
                sbmlog(LOG_DEBUG, nullptr, "[%s] Download failed: %s\n", d->url.c_str(), errbuf);
                sbmlog(LOG_ERR, nullptr, "[%s] Download failed: %s\n", d->url.c_str(), curl_easy_strerror(rc));
            } else {
                sbmlog(LOG_DEBUG, nullptr, "[%s] Download finished.\n", d->url.c_str());
                ok = take_package(d) == 0;
            }
            if (!ok)
                drop_download(d->url.c_str());
        }
    }
    delete d;
    // Comes last, after the download object is gone, so a count of zero means that no thread is
    // still using one.
    url_threads--;
    return nullptr;
}

int start_download(const char *url)
{
    url_status = URL_STATUS_TRANSFERRING;
    if (is_simulation()) {
        // The target has /var/tmp; the working directory may not.
        mkdir("var", 0755);
        mkdir("var/tmp", 0755);
    }
    // O_EXCL demands a new file, so the caller must have unlinked the old one. An aborted thread
    // may still be writing, but its descriptor refers to the unlinked file and can't reach this
    // one.
    int fd = open(remote_firmware_path(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, REMOTE_FILE_MODE);
    if (fd < 0) {
        sbmlog(LOG_ERR, nullptr, "[%s] Unable to start download: %m", url);
        url_status = URL_STATUS_FAILED;
        return -1;
    }
    auto *d = new (std::nothrow) url_download;
    if (d) {
        d->fd = fd;
        d->url = url;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    // Counted before the thread starts, since a quick thread could otherwise decrement first. The
    // failure branch takes it back.
    url_threads++;
    if (!d || pthread_create(&tid, &attr, download_thread, d) != 0) {
        url_threads--;
        pthread_attr_destroy(&attr);
        sbmlog(LOG_ERR, nullptr, "[%s] Unable to start download: %s", url, "no thread");
        close(fd);
        delete d;
        drop_download(url);
        return -1;
    }
    pthread_attr_destroy(&attr);
    sbmlog(LOG_ERR, nullptr, "[%s] Starting remote firmware download.\n", url);
    // Set after the thread is already running. This works because the caller holds ro_tree_lock
    // for writing: the thread must get that lock before it can clear current or delete d.
    current = d;
    return 0;
}

}  // namespace

int32_t firmware_url_status(void)
{
    return url_status.load();
}

int firmware_url_threads(void)
{
    return url_threads.load();
}

void firmware_url_limits(int stall, uint32_t max)
{
    stall_seconds = stall;
    max_bytes = max;
}

int tqsTorvSysFirmwareURLShimSet(const location *, csl_entry *entry, int set_op, sbuf *message)
{
    // Refused for each set operation, so a commit can't unlink the file while a loader is still
    // reading it. The text is added for check and commit only.
    if (downloaded_file_in_use()) {
        if (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT)
            sbprintf(message, "Firmware load in progress. Try again later.\n");
        return -1;
    }
    // The value is a pointer with a length, so the copy stops at that length or at an earlier null
    // byte. A null pointer gives an empty URL, which skips the check and on commit just cancels
    // and clears.
    const std::string url(entry->v.d.s_c.ptr ? entry->v.d.s_c.ptr : "",
                          entry->v.d.s_c.ptr ? strnlen(entry->v.d.s_c.ptr, entry->v.d.s_c.len) : 0);
    if (!url.empty() && check_url(url.c_str(), message))
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (current) {
        // The thread owns its descriptor: closing it here could hand a
        // reused descriptor the rest of the firmware.
        current->aborted = true;
        current = nullptr;
    }
    // The previous download is removed in full before a new one begins: status, file and row 0.
    // With an empty URL this is the whole effect of the commit.
    url_status = URL_STATUS_IDLE;
    unlink(remote_firmware_path());
    sys_mark_row_deleted(0);
    if (url.empty())
        return 0;
    return start_download(url.c_str());
}

int tqsTorvSysFirmwareURLShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    std::string url;
    // A running download is reported from its own object, because row 0 gets the URL only after a
    // successful parse. With neither available the result is an empty string.
    if (current) {
        url = current->url;
    } else if (FirmwareList *list = sys_firmware_get()) {
        const SysFirmware &row = list->rows[0].row;
        url.assign(row.Filename, strnlen(row.Filename, sizeof row.Filename));
        sys_firmware_put(list);
    }
    // The old value is released before the pointer is replaced. The entry then owns the strdup
    // copy, and its length leaves out the terminator. If the copy fails, the entry stays cleared
    // and the get returns -1.
    entry->v.ops->clear(&entry->v.d);
    char *copy = strdup(url.c_str());
    if (!copy)
        return -1;
    entry->v.d.s_c.ptr = copy;
    entry->v.d.s_c.len = static_cast<uint32_t>(url.size());
    return 0;
}

int tqsTorvSysFirmwareURLStatusShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    entry->v.d.i32 = url_status.load();
    return 0;
}
