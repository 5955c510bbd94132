/*
 * Keeps one stop token per thread and lets nested scopes swap it in and restore it.
 */
#include "disk/work_cut.hpp"

#include <utility>

namespace orvane {

namespace {
thread_local std::stop_token t_cut;
}  // namespace

std::stop_token work_cut() { return t_cut; }

WorkCutScope::WorkCutScope(std::stop_token cut) : outer_(std::exchange(t_cut, std::move(cut))) {}

WorkCutScope::~WorkCutScope() { t_cut = std::move(outer_); }

}  // namespace orvane
