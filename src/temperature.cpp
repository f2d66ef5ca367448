// Drive temperature from the SCSI log pages, or from the adapter's SMART
// page on the Wren, and the run's lowest and highest reading.
#include "temperature.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "lsi.h"
#include "run.h"
#include "uscsi_spc.h"

namespace {

// Temperature log page: 11 bytes, 10 of them asked for.
constexpr std::size_t tpage_len = 11;
constexpr std::uint16_t tpage_allocation = 10;
// Informational Exceptions page: bytes 7, 10 and 11 must lie inside the read.
constexpr std::size_t iec_len = 12;

constexpr unsigned char page_temperature = 0x0D;
constexpr unsigned char page_informational_exceptions = 0x2F;

// Issues a LOG SENSE of one temperature page into `buf`; a busy disk ends
// the run. `ucmd` keeps the driver's answer.
int log_sense(int fd, unsigned char page_code, std::uint16_t allocation, std::span<unsigned char> buf,
              std::span<unsigned char, 255> rqbuf, host::uscsi_cmd& ucmd)
{
    int rc = log_sense_page(fd,
                            {.page_code = page_code,
                             .allocation = allocation,
                             .data = buf,
                             .flags = host::USCSI_DIAGNOSE | host::USCSI_ISOLATE | host::USCSI_READ |
                                      host::USCSI_RQENABLE,
                             .timeout = 30,
                             .sense = rqbuf},
                            ucmd);
    if (rc == 0 && ucmd.uscsi_status == 0)
        return 0;
    if (rc == -1 && errno == EAGAIN) {
        out_flush();
        err_perror("\n Disk unavailable :");
        stop_run(251);
    }
    return 1;
}

// The sense data a refused Informational Exceptions page returned.
void trace_sense(const host::uscsi_cmd& ucmd, std::span<const unsigned char, 255> rqbuf)
{
    out_printf("\n Sense Data : \n");
    int n = ucmd.uscsi_rqlen - ucmd.uscsi_rqresid;
    for (int i = 0; i < n; i++)
        out_printf("%x ", static_cast<unsigned>(rqbuf[i]));
}

}  // namespace

int scsi_tpage(int fd, unsigned char* bufaddr)
{
    std::memset(bufaddr, 0, tpage_len);
    std::span<unsigned char> page(bufaddr, tpage_len);
    std::array<unsigned char, 255> rqbuf {};
    host::uscsi_cmd ucmd;
    return log_sense(fd, page_temperature, tpage_allocation, page, rqbuf, ucmd);
}

int iec_tpage(int fd, unsigned char* bufaddr, std::uint8_t& temperature)
{
    std::memset(bufaddr, 0, iec_len);
    std::span<unsigned char> page(bufaddr, iec_len);
    std::array<unsigned char, 255> rqbuf {};
    host::uscsi_cmd ucmd;
    if (log_sense(fd, page_informational_exceptions, iec_len, page, rqbuf, ucmd) != 0) {
        if (verbose)
            trace_sense(ucmd, rqbuf);
        return 1;
    }
    if (verbose) {
        out_flush();
        err_printf("\nLog Select -");
        for (std::size_t i = 0; i < tpage_len; i++)
            out_printf("%x ", static_cast<unsigned>(page[i]));
        out_printf("\n");
    }
    // A parameter shorter than 2 bytes carries no reading.
    std::optional<iec_reading> reading = iec_page_reading(page);
    if (!reading)
        return 1;
    if (verbose)
        out_printf("Temperature ==>  %d C (%d F) triptemp = %d C\n", reading->current,
                    fahrenheit(reading->current), reading->trip);
    temperature = reading->current;
    return 0;
}

std::optional<int> read_temperature(int fd, std::uint8_t& temp, const std::string& device)
{
    if (wren_here && device.find('d') != std::string::npos) {
        std::uint8_t t = lsi_smart_current_temperature(device.substr(0, device.find('d')));
        if (t == 255)
            return std::nullopt;
        return t;
    }
    std::array<unsigned char, iec_len> page {};
    std::uint8_t t = 0;
    if (scsi_tpage(fd, page.data()) == 0) {
        t = temperature_page_reading(std::span(page).first(tpage_len)).value_or(0);
    } else if (iec_tpage(fd, page.data(), t) != 0) {
        temp = 0;
        return std::nullopt;
    }
    temp = t;
    return t;
}

std::string vesk_temperature(int fd, std::uint8_t& temp, const std::string& device)
{
    return temperature_text(read_temperature(fd, temp, device));
}
