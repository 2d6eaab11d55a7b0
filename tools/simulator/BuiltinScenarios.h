// BuiltinScenarios: the scenarios compiled into the simulator, usable without any files.
//
//   live          master with the analytics tag; two VAST polls with one advert each, whose
//                 beacons point at {{BASE}}/beacon/live/...; Retry-After 11
//   live-pause    master with the analytics and the pause tags
//   no-analytics  master without the analytics tag
//   not-master    a media playlist where the master playlist belongs
//   gzip          as live, with gzip-compressed documents
//   empty-vast    master with the analytics tag; the analytics URL answers an empty VAST
//                 document ("<VAST/>")
//
// The adverts' identifiers carry the media identifiers 1001 and 1002 after "_KL_", for streams
// whose timed metadata name them. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/simulator/Scenario.h"

namespace kalvora::simulator {

std::vector<Scenario> builtinScenarios();
// A VAST document with one linear advert of the given number and length whose beacons (error,
// impression, quartiles, click tracking) point at {{BASE}}/beacon/{{SCENARIO}}/....
std::string simulatedVAST(int advert, int seconds);

}  // namespace kalvora::simulator
