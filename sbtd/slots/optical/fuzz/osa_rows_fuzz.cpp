// libFuzzer target: the channel monitor's table parsers.  The first 36
// bytes are a system information block, the rest a scan reply (cut or
// padded to its 4092 bytes); the rows built from the one are filled from
// the other twice, as a plug-in and a poll do, and every row read back.
#include "sbtd/slots/optical/osa.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The schema's defaults are no concern here.
void init_row(uint32_t, void *row, int)
{
    memset(row, 0, sizeof(OsaChannelRow));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < OSA_SYSINFO_SIZE)
        return 0;
    // Heap copies of exactly their sizes, so that a read past either is found.
    std::vector<uint8_t> info(data, data + OSA_SYSINFO_SIZE);
    info.shrink_to_fit();
    std::vector<uint8_t> reply(data + OSA_SYSINFO_SIZE, data + size);
    reply.resize(OSA_WORK_SIZE, 0);
    reply.shrink_to_fit();
    osa_record m = {};
    m.ifindex = 102002;
    m.port.attenuation = static_cast<int32_t>(info[0]) << 24;
    if (osa_rows_from_info(&m, info.data()) != 0 || osa_spectrum_from_info(&m, info.data()) != 0) {
        osa_free(&m);
        return 0;
    }
    if (m.nchannels > OSA_MAX_CHANNELS || m.nspectrum > OSA_MAX_SPECTRUM)
        abort();
    osa_spectrum_wavelengths(&m, reply.data());
    osa_apply_reply(&m, reply.data(), 1);
    osa_apply_reply(&m, reply.data(), 2);
    uint32_t sum = 0;
    for (int32_t i = 0; i < m.nchannels; i++)
        sum += m.channels[i].frequency_oper + m.prev_status[i] + m.alarms[i];
    for (int32_t j = 0; j < m.nspectrum; j++)
        sum += m.spectrum[j].wavelength;
    osa_free(&m);
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
