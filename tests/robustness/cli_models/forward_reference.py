from dataclasses import dataclass


@dataclass
class Ledger:
    entries: "list[Missing]"


def total(ledger: Ledger) -> int:
    return 0
