// Profile files: the JSON format of the records on disk, read into and written from memory.
#pragma once

#include <norv_profile/io/kind_names.hpp>
#include <norv_profile/io/read.hpp>
#include <norv_profile/io/write.hpp>
