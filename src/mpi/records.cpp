#include "mpi/records.h"

namespace mpi {

// Every table is checked where a record is first encoded or decoded; these
// hold the records of this file to it whether or not anything uses them yet.
static_assert(well_formed<MPIRequestHeader_t>());
static_assert(well_formed<MPIDefaultReply_t>());
static_assert(well_formed<FactsRequest_t>());
static_assert(well_formed<IOCFactsReply_t>());
static_assert(well_formed<PortFactsReply_t>());
static_assert(well_formed<ConfigPageHeader_t>());
static_assert(well_formed<ConfigExtendedPageHeader_t>());
static_assert(well_formed<Config_t>());
static_assert(well_formed<ConfigReply_t>());
static_assert(well_formed<SCSIIORequest_t>());
static_assert(well_formed<SCSIIOReply_t>());
static_assert(well_formed<SCSI_REPLY>());
static_assert(well_formed<SataPassthroughRequest_t>());
static_assert(well_formed<SataPassthroughReply_t>());
static_assert(well_formed<IOCPage0_t>());
static_assert(well_formed<FCDevicePage0_t>());
static_assert(well_formed<SasIOUnitPage0_t>());
static_assert(well_formed<SasDevicePage0_t>());
static_assert(well_formed<SYM_PASS_THRU>());
static_assert(well_formed<SYM_REG_ACCESS>());
static_assert(well_formed<SYM_GET_PROPERTY>());

}  // namespace mpi
