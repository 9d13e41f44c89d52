// The three rules for a detected meeting as one choice group.
import type { Rule } from '../lib/pengaturan';

const RULES: [Rule, string][] = [
  ['tanya', 'Tanya'],
  ['otomatis', 'Otomatis'],
  ['abaikan', 'Abaikan'],
];

export function RuleSegment({ value, onChange, label, disabled }: { value: Rule; onChange: (r: Rule) => void; label: string; disabled?: boolean }) {
  return (
    <div className="seg" role="radiogroup" aria-label={label}>
      {RULES.map(([rule, text]) => (
        <button
          key={rule}
          type="button"
          role="radio"
          className={rule === 'otomatis' ? 'oto' : undefined}
          aria-checked={value === rule}
          aria-pressed={value === rule}
          disabled={disabled}
          onClick={() => onChange(rule)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
