#pragma once
// The files the page's file commands name for their call order (see CommandRuntime): each as the
// command's body resolves it, so two commands on one file name the same one.
#include <string>

#include "dispatch/command_table.hpp"

namespace orvane {

// The path the command `name` is given under `key` (a chosen file, one to show); none when the
// argument is missing or not a text (the body refuses it).
FilesOf path_argument_file(std::string name, std::string key);
// The file of the page's list the command `name` is given under `key`; none when the key names no
// list Yarro keeps.
FilesOf list_argument_file(std::string name, std::string key);

// A file the program keeps in its data folder that a command writes: the stored OSC mapping, the
// names of units, the session. None when the program keeps no such file (no data folder).
enum class StoredFile { Mapping, Devices, Session };
FilesOf stored_file(StoredFile which);

// The files of both.
FilesOf files_both(FilesOf first, FilesOf second);

}  // namespace orvane
