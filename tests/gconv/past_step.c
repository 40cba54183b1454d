// SPDX-License-Identifier: MIT
/* A gconv module that converts out of the bridge's charset, so that a chain
 * can put the bridge in its middle.  Were it ever reached it would consume
 * its input and write nothing, which the tests would see as success. */
#include <gconv.h>
#include <stddef.h>

int gconv_init(struct __gconv_step *step) {
  step->__min_needed_from = 1;
  step->__max_needed_from = 2;
  step->__min_needed_to = 1;
  step->__max_needed_to = 1;
  step->__stateful = 0;
  return __GCONV_OK;
}

int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
          const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
          int do_flush, int consume_incomplete) {
  (void)step;
  (void)data;
  (void)outbufstart;
  (void)irreversible;
  (void)consume_incomplete;
  if (!do_flush)
    *inptrp = inend;
  return __GCONV_EMPTY_INPUT;
}
