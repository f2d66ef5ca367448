// Adapter port discovery and identification, and the run-long port table.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lsi/names.h"
#include "lsi/transport.h"

namespace mpt {

constexpr int MAX_PORTS = 64;  // mptPorts
constexpr int MAX_HBAS = 10;   // lsi_hba

// The run-long record of one port.
struct lsi_mpt_t {
    std::string portName;
    std::string chipNameRev;
    int mptVersion = 0;
    int fwVersion = 0;
    int iocNumber = 0;
    int maxtarget = 0;
    std::vector<lsi_disk_t> lsi_disk_map;  // empty: the port was not operational
};

// What the adapter scan keeps for the run: the record of each port and
// their count, and the open ports of one lsi() call, in port order once
// sorted.
struct port_table {
    std::array<lsi_mpt_t, MAX_HBAS> lsi_hba;
    int total_lsi_hba = 0;
    std::vector<std::unique_ptr<MPT_PORT>> mptPorts;
};
// The run's table.
port_table& ports();

int findPorts();
int getPortInfo(MPT_PORT& port);
int updatePortInfo(MPT_PORT& port);
int getIocFacts(MPT_PORT& port, IOCFactsReply_t& rep);
int getPortFacts(MPT_PORT& port, PortFactsReply_t& rep);
int checkOperational(MPT_PORT& port, int flag);
int getChipName(MPT_PORT& port);
int closePorts(int numPorts);

}  // namespace mpt
