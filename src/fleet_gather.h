// Gathers the fleet facts of a run from its state once the probe is done.
#pragma once

#include <string>
#include <vector>

#include "chassis.h"
#include "fleet_facts.h"

// The facts of this run from its state, once the probe is done, with the
// bays of the chassis the run draws (`drawn`, in order); of a run that
// failed, what it gathered before it stopped.
fleet_run gather_fleet_facts(const std::string& version, bool success, const std::vector<const chassis_t*>& drawn);

// Reads the BIOS product line of an identified platform into the facts
// (what reading it traces is said now).
void gather_platform_line(fleet_run& run);

