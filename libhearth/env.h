// Environment probes, simulation, paths and hardware memory mapping.
#pragma once

#include <cstddef>
#include <cstdint>

int is_simulation(void);
int is_nfs(void);
int is_elp(void);
char *build_path(const char *name);  // caller frees
char *get_env_version(char *buf, size_t size);
int am_root(void);
void *map_mem(uint32_t phys, uint32_t len);
uint32_t get_fpga_phys(uint32_t *len);
void *get_fpga(uint32_t *len);
void *get_immr(void);
void close_maps(void);
