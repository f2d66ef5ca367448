// The SCSI requests of the program answered for an NVMe namespace, by
// translation from the controller's admin commands: the standard INQUIRY
// and the Unit Serial Number page from Identify Controller, the Temperature
// and Informational Exceptions log pages from the SMART / Health log. Each
// admin command is issued once for the life of a translator; what failed is
// told once and fails every request that needs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host/host.h"
#include "host/nvme_data.h"

namespace host::nvme {

// One admin command, its data coming from the controller.
struct AdminCommand {
    unsigned char opcode = 0;
    std::uint32_t nsid = 0;
    std::uint32_t cdw10 = 0;
    std::span<unsigned char> data;
};

// What became of an admin command: done (status 0), refused by the
// controller (its status field), or never done (errno, timed_out when the
// controller gave no answer in time).
struct AdminResult {
    int error = 0;
    unsigned status = 0;
    bool timed_out = false;
    bool told = false;  // the failure was told already
    bool ok() const { return error == 0 && status == 0; }
};

using AdminIssuer = std::function<AdminResult(AdminCommand&)>;
using Teller = std::function<void(const std::string&)>;

AdminCommand identify_controller_command(std::span<unsigned char> data);
AdminCommand health_log_command(std::span<unsigned char> data);

// Fixed-format sense data of a check condition.
std::array<unsigned char, 18> fixed_sense(unsigned char key, unsigned char asc, unsigned char ascq);

// The pages of the translation, built from decoded data (whole pages; the
// caller cuts them to what was asked for).
std::vector<unsigned char> inquiry_data(const ControllerIdentity& id);
std::vector<unsigned char> serial_page(const ControllerIdentity& id);
std::vector<unsigned char> supported_vpd_page();
std::vector<unsigned char> supported_log_page();
std::vector<unsigned char> temperature_page(std::uint8_t celsius, std::optional<std::uint8_t> reference);
std::vector<unsigned char> exceptions_page(const HealthLog& log, std::optional<std::uint8_t> trip);

class Translator {
public:
    // `tell` gets one line for each admin command that fails and for faults
    // of the identify data, without the device's name.
    Translator(AdminIssuer issue, Teller tell);

    // Answers the request as a SCSI disk would, with the program's result:
    // 0 and the data; -1 with EIO, status 0x02 and sense for a request the
    // translation does not answer (ILLEGAL REQUEST) or one whose admin
    // command the controller refused; -1 with EIO and status 0 when an
    // admin command never got done. `timed_out` tells that the controller
    // gave no answer in time.
    int answer(uscsi_cmd& cmd, bool& timed_out);

    // The health log page: 0, or -1 with errno (EIO).
    int health_log(std::array<unsigned char, HEALTH_LOG_SIZE>& page, bool& timed_out);

private:
    struct Fetched {
        bool asked = false;
        AdminResult result;
    };
    const ControllerIdentity* controller(bool& timed_out);
    const HealthLog* health(bool& timed_out);
    bool fetch(Fetched& f, AdminCommand cmd, const char* what, bool& timed_out);
    int data_answer(uscsi_cmd& cmd, const std::vector<unsigned char>& page, std::size_t allocation);
    int check_condition(uscsi_cmd& cmd, unsigned char key, unsigned char asc, unsigned char ascq);
    int failed(uscsi_cmd& cmd, const Fetched& f);

    AdminIssuer issue_;
    Teller tell_;
    Fetched identify_, log_;
    std::array<unsigned char, IDENTIFY_SIZE> identify_data_{};
    std::array<unsigned char, HEALTH_LOG_SIZE> log_data_{};
    std::optional<ControllerIdentity> identity_;
    std::optional<HealthLog> health_;
};

}  // namespace host::nvme
