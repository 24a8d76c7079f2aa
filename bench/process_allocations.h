// Every block the bench process takes from the C library's allocator (the
// formatting library's, the core's, the plug-in's, ICU's and the C++
// runtime's alike), counted where glibc lets a program stand in for malloc.
#pragma once

// The calling thread's allocations so far (malloc, calloc, realloc, the
// aligned forms, from whichever library), or -1 where they are not counted
// (there only the core's are).
long processAllocations();
