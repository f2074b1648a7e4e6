// The narrow screens' quantity steppers: in the line list a step from the whole quantity, reaching 0
// removes the line; in the line dialog the quantity never goes below 1.
import type { FormLine } from "../lines";
import { parseNumber } from "../money";
import { withChange } from "../lines";

export function listStep(quantity: unknown, by: 1 | -1): number {
  return Math.max(0, Math.floor(parseNumber(quantity)) + by);
}

export function dialogStep(quantity: unknown, by: 1 | -1): number {
  const q = parseNumber(quantity);
  return Math.max(1, by < 0 ? Math.ceil(q) - 1 : Math.floor(q) + 1);
}

// The lines after a list stepper pressed on one of them.
export function stepLine(lines: readonly FormLine[], index: number, by: 1 | -1): FormLine[] {
  const line = lines[index];
  if (!line) {
    return [...lines];
  }
  const next = listStep(line.quantity, by);
  return next === 0 ? lines.filter((_, i) => i !== index) : lines.map((l, i) => (i === index ? withChange(l, { quantity: String(next) }) : l));
}
