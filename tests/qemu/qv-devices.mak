# The x86_64 devices of the quorvel test QEMU: the two PC boards, the
# standard VGA as the first display, QEMU's flash models and the cards.
CONFIG_I440FX=y
CONFIG_Q35=y
CONFIG_VGA_PCI=y
CONFIG_PFLASH_CFI02=y
CONFIG_SSI=y
CONFIG_SSI_M25P80=y
CONFIG_QV_ATI=y
CONFIG_QV_NV=y
