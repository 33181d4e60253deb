import { ColorInput, Group, SimpleGrid, Text, UnstyledButton } from '@mantine/core';

import { chartColours, chartsDifferFromDefault, DEFAULT_APPEARANCE } from '../../../lib/theme/appearance';
import { confusablePairs } from '../../../lib/theme/palette';
import { CHART_PALETTES } from '../../../lib/theme/presets';
import { useAppearance } from '../../../theme/AppearanceProvider';
import { useTheme } from '../../../theme/ThemeProvider';
import { ResetButton, SectionHeader } from '../controls';

export function ChartsPanel() {
  const appearance = useAppearance();
  const { theme: mode } = useTheme();
  const { settings } = appearance;
  const current = mode === 'dark' ? appearance.darkTheme : appearance.lightTheme;
  const custom = settings.customChartColors;
  return (
    <div className="settings-panel">
      <SectionHeader
        title="Charts"
        description="Series colors for every chart: results, calibration, scenarios, statistics and reports. Observed data stays neutral."
        actions={
          chartsDifferFromDefault(settings) && (
            <ResetButton
              onClick={() => appearance.updateInterface({ chartPalette: DEFAULT_APPEARANCE.chartPalette, customChartColors: [...DEFAULT_APPEARANCE.customChartColors] })}
            />
          )
        }
      />
      <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="sm">
        {CHART_PALETTES.map((palette) => (
          <UnstyledButton
            key={palette.id}
            className="palette-card"
            data-active={settings.chartPalette === palette.id || undefined}
            onClick={() => appearance.updateInterface({ chartPalette: palette.id })}
          >
            <Group gap={3} mb={6}>
              {chartColours({ ...settings, chartPalette: palette.id }, current, mode).map((colour, i) => (
                <span key={i} className="palette-bar" style={{ background: colour }} />
              ))}
            </Group>
            <Text size="sm" fw={600}>
              {palette.label}
            </Text>
            <Text size="xs" c="dimmed">
              {palette.description}
            </Text>
          </UnstyledButton>
        ))}
      </SimpleGrid>
      {settings.chartPalette === 'custom' && (
        <>
          <SimpleGrid cols={{ base: 2, sm: 3 }} spacing="sm" mt="sm">
            {custom.map((colour, i) => (
              <ColorInput
                key={i}
                size="xs"
                label={`Series ${i + 1}`}
                value={colour}
                popoverProps={{ zIndex: 500 }}
                onChange={(value) => appearance.updateInterface({ customChartColors: custom.map((c, j) => (j === i ? value : c)) })}
              />
            ))}
          </SimpleGrid>
          {confusablePairs(custom).length > 0 && (
            <Text size="xs" c="yellow.7" mt="xs">
              Some neighboring colors are hard to tell apart, especially for color-blind readers. Series 1 and 2, 2 and 3, and so on are drawn
              next to each other most often.
            </Text>
          )}
        </>
      )}
    </div>
  );
}
